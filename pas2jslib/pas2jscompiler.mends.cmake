# pas2js's compiler: the resource handler of a run is freed.
mend("procedure TPas2jsCompiler.CreateResourceSupport;" "procedure TPas2jsCompiler.Terminate(" pas2jscompiler_createresourcesupport.inc)
mend("destructor TPas2jsCompiler.Destroy;" "function TPas2jsCompiler.OnMacroCfgDir(" pas2jscompiler_destroy.inc)
