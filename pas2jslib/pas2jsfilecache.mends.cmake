# pas2js's file cache, through which the compiler writes every file it
# writes itself: each goes by a new file renamed over the old one.
mend("\nimplementation\n" "\n{$IFDEF pas2js}\nfunction PtrStrToStr(" pas2jsfilecache_uses.inc)
mend("procedure TPas2jsFilesCache.SaveToFile(" "function TPas2jsFilesCache.ExpandDirectory(" pas2jsfilecache_savetofile.inc)
mend("destructor TPas2jsFilesCache.Destroy;" "procedure TPas2jsFilesCache.Reset;" pas2jsfilecache_destroy.inc)
