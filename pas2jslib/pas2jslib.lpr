{ Shared library over the distribution's pas2js compiler unit. Exports the
  compiler entry points and the stub-creator entry points; the stub creator is
  not part of this build, so its entries accept their arguments and report
  that it is not available. }
library pas2jslib;

{$mode objfpc}
{$H+}

uses
  SysUtils, pas2jslibcompiler;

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

{ The compiler keeps its exit code in the run-time's global one and never
  clears it, which a library loaded for a single run does not notice: a
  library that stays loaded would report every run after a failed one as
  failed too. Each run starts from 0 and leaves 0 behind. }
function RunPas2JSCompiler(P: PPas2JSCompiler; ACompilerExe, AWorkingDir: PAnsiChar;
  CommandLine: PPAnsiChar; DoReset: Boolean): Boolean; cdecl;
begin
  ExitCode := 0;
  try
    Result := pas2jslibcompiler.RunPas2JSCompiler(P, ACompilerExe, AWorkingDir, CommandLine, DoReset);
  finally
    ExitCode := 0;
  end;
end;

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
