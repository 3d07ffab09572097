# pas2js's file cache, through which the compiler writes every file it
# writes itself: each goes by a new file renamed over the old one.
mend("the implementation's uses clause" "\nimplementation\n" "\n{$IFDEF pas2js}\nfunction PtrStrToStr("
     1b83654fe72f5dfeb2597e8883ea77dfd4fe69e851c9105654368983bd301fbe pas2jsfilecache_uses.inc)
mend(TPas2jsFilesCache.SaveToFile "procedure TPas2jsFilesCache.SaveToFile(" "function TPas2jsFilesCache.ExpandDirectory("
     3a0b7056782b714aac9c340187e1dc2b80a647cdb1857aa766d012c66190c040 pas2jsfilecache_savetofile.inc)
mend(TPas2jsFilesCache.Destroy "destructor TPas2jsFilesCache.Destroy;" "procedure TPas2jsFilesCache.Reset;"
     f009ef0bc2813202cf30ee799d4984ef761320bf04f760fce6539fbc61ec211d pas2jsfilecache_destroy.inc)
