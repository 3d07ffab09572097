# pas2js's compiler: the resource handler of a run is freed.
mend(TPas2jsCompiler.CreateResourceSupport "procedure TPas2jsCompiler.CreateResourceSupport;" "procedure TPas2jsCompiler.Terminate("
     f8f31f91307d132b74bfd0bf5264c9b13f9ed958e9e7af1b331ca9cbb6908207 pas2jscompiler_createresourcesupport.inc)
mend(TPas2jsCompiler.Destroy "destructor TPas2jsCompiler.Destroy;" "function TPas2jsCompiler.OnMacroCfgDir("
     9588461a610bff1d6f189406a75235d7aff91a84f757fa0d1a0e167e40869cdd pas2jscompiler_destroy.inc)
