{ Shared library over the distribution's pas2js compiler unit. Exports the
  compiler entry points and the stub-creator entry points; the stub creator is
  not part of this build, so its entries accept their arguments and report
  that it is not available. }
library pas2jslib;

{$mode objfpc}
{$H+}

uses
  SysUtils, Pas2jsFileCache, Pas2jsFSCompiler, pas2jslibcompiler;

const
  StubCreatorMissing = 'The stub creator is not available in this library';

type
  PStubCreator = Pointer;
  TStubOutputCallBack = Procedure(Data: Pointer; AFileData: PAnsiChar; AFileDataLen: Int32);

function GetStubCreator: PStubCreator;
begin
  Result := nil;
end;

procedure FreeStubCreator(P: PStubCreator);
begin
end;

procedure SetStubCreatorInputFileName(P: PStubCreator; AFileName: PAnsiChar);
begin
end;

procedure SetStubCreatorConfigFileName(P: PStubCreator; AFileName: PAnsiChar);
begin
end;

procedure SetStubCreatorOutputFileName(P: PStubCreator; AFileName: PAnsiChar);
begin
end;

procedure SetStubCreatorHeaderFileName(P: PStubCreator; AFileName: PAnsiChar);
begin
end;

procedure SetStubCreatorHeaderContent(P: PStubCreator; AContent: PAnsiChar);
begin
end;

procedure SetStubCreatorOuputCallBack(P: PStubCreator; ACallBack: TStubOutputCallBack; CallBackData: Pointer);
begin
end;

procedure AddStubCreatorDefine(P: PStubCreator; ADefine: PAnsiChar);
begin
end;

procedure AddStubCreatorForwardClass(P: PStubCreator; AClass: PAnsiChar);
begin
end;

function ExecuteStubCreator(P: PStubCreator): Boolean;
begin
  Result := False;
end;

procedure GetStubCreatorLastError(P: PStubCreator; AError: PAnsiChar;
  var AErrorLength: Longint; AErrorClass: PAnsiChar; var AErrorClassLength: Longint);

  procedure Put(const S: AnsiString; Buf: PAnsiChar; var Len: Longint);
  var
    L: Longint;
  begin
    L := Length(S);
    if L > Len then
      L := Len;
    if (L > 0) and (Buf <> nil) then
      Move(PAnsiChar(S)^, Buf^, L);
    Len := L;
  end;

begin
  Put(StubCreatorMissing, AError, AErrorLength);
  Put('ENotSupportedException', AErrorClass, AErrorClassLength);
end;

type
  { Hands a file the compiler writes to the write callback. }
  TWriteForwarder = class
    CallBack: TWriteJSCallBack;
    Data: Pointer;
    procedure WriteFile(AFileName: string; ASource: string);
  end;

procedure TWriteForwarder.WriteFile(AFileName: string; ASource: string);
begin
  CallBack(Data, PAnsiChar(AFileName), Length(AFileName), PAnsiChar(ASource), Length(ASource));
end;

{ The compiler keeps its exit code in the run-time's global one and never
  clears it, which a library loaded for a single run does not notice: a
  library that stays loaded would report every run after a failed one as
  failed too. Each run starts from 0 and leaves 0 behind.
  With a write callback set, every file the compiler writes goes to the
  callback and the library writes none itself: scripts, source maps,
  resource files and precompiled units alike, all through the file cache's
  save. The distribution's compiler would hand the callback the scripts
  alone and then skip their maps and resource files; so the callback stays
  off the compiler during the run and serves the file cache instead. }
function RunPas2JSCompiler(P: PPas2JSCompiler; ACompilerExe, AWorkingDir: PAnsiChar;
  CommandLine: PPAnsiChar; DoReset: Boolean): Boolean; cdecl;
var
  Compiler: TLibraryPas2JSCompiler;
  Forwarder: TWriteForwarder;
begin
  Compiler := TLibraryPas2JSCompiler(P);
  Forwarder := nil;
  {$IFNDEF QOR_CALLBACK_AS_DISTRIBUTED}
  if Assigned(Compiler.OnWriteJSCallBack) then
  begin
    Forwarder := TWriteForwarder.Create;
    Forwarder.CallBack := Compiler.OnWriteJSCallBack;
    Forwarder.Data := Compiler.OnWriteJSData;
    Compiler.OnWriteJSCallBack := nil;
    Compiler.FileCache.OnWriteFile := @Forwarder.WriteFile;
  end;
  {$ENDIF}
  ExitCode := 0;
  try
    Result := pas2jslibcompiler.RunPas2JSCompiler(P, ACompilerExe, AWorkingDir, CommandLine, DoReset);
  finally
    ExitCode := 0;
    if Forwarder <> nil then
    begin
      Compiler.FileCache.OnWriteFile := nil;
      Compiler.OnWriteJSCallBack := Forwarder.CallBack;
      Forwarder.Free;
    end;
  end;
end;

{$IFNDEF QOR_CALLBACK_AS_DISTRIBUTED}
{ Tells the driver that the write callback gets every file (above); a test
  library built with QOR_CALLBACK_AS_DISTRIBUTED hands it the scripts alone,
  as the distribution's library does. }
function QorPas2JSWritesEveryFile: Boolean; cdecl;
begin
  Result := True;
end;

exports QorPas2JSWritesEveryFile;
{$ENDIF}

{$IFDEF QOR_HEAP_STATUS}
{ For a test build: the bytes of the library's heap in use, which a compile
  that frees all it made leaves as they were. }
function QorHeapInUse: PtrUInt; cdecl;
begin
  Result := GetFPCHeapStatus.CurrHeapUsed;
end;

exports QorHeapInUse;
{$ENDIF}

{ One clause per entry, so that a test build can leave one out. }
exports SetPas2JSWriteJSCallBack;
exports SetPas2JSCompilerLogCallBack;
exports SetPas2JSReadPasCallBack;
exports SetPas2JSReadDirCallBack;
exports AddPas2JSDirectoryEntry;
exports RunPas2JSCompiler;
exports FreePas2JSCompiler;
exports GetPas2JSCompiler;
exports GetPas2JSCompilerLastError;
exports GetStubCreator;
exports FreeStubCreator;
exports SetStubCreatorInputFileName;
exports SetStubCreatorConfigFileName;
exports SetStubCreatorOutputFileName;
exports SetStubCreatorHeaderFileName;
exports SetStubCreatorHeaderContent;
{$IFNDEF QOR_OMIT_STUB_OUTPUT}
exports SetStubCreatorOuputCallBack;
{$ENDIF}
exports AddStubCreatorDefine;
exports AddStubCreatorForwardClass;
exports ExecuteStubCreator;
exports GetStubCreatorLastError;

end.
