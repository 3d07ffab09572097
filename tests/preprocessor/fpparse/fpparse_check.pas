{ Parses Pascal units with Free Pascal's own parser (fcl-passrc's TPasParser)
  to prove that generated code is valid Pascal. Prints the first error of
  each file that does not parse as FILE(ROW,COL) MESSAGE and exits with 1:
    fpparse_check [-dDEFINE | -FiFOLDER ...] FILE... }
program fpparse_check;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, pastree, pscanner, pparser;

type
  { The parser asks its engine to make every element; nothing is looked up,
    so names of other units stay unresolved, which is all a syntax check
    needs. }
  TCheckEngine = class(TPasTreeContainer)
  public
    function CreateElement(AClass: TPTreeElement; const AName: String;
      AParent: TPasElement; AVisibility: TPasMemberVisibility;
      const ASourceFilename: String; ASourceLinenumber: Integer): TPasElement; override;
    function FindElement(const AName: String): TPasElement; override;
    procedure AcceptResource(Sender: TObject; const aFileName: String; aOptions: TStrings);
  end;

function TCheckEngine.CreateElement(AClass: TPTreeElement; const AName: String;
  AParent: TPasElement; AVisibility: TPasMemberVisibility;
  const ASourceFilename: String; ASourceLinenumber: Integer): TPasElement;
begin
  Result := AClass.Create(AName, AParent);
  Result.Visibility := AVisibility;
  Result.SourceFilename := ASourceFilename;
  Result.SourceLinenumber := ASourceLinenumber;
end;

function TCheckEngine.FindElement(const AName: String): TPasElement;
begin
  Result := nil;
end;

{ Resource directives name files the compiler links; the parser only has to
  accept them. }
procedure TCheckEngine.AcceptResource(Sender: TObject; const aFileName: String; aOptions: TStrings);
begin
end;

function CheckFile(const AFileName: String; const AOptions: array of String): Boolean;
var
  Engine: TCheckEngine;
  Resolver: TFileResolver;
  Scanner: TPascalScanner;
  Parser: TPasParser;
  Module: TPasModule;
  Option: String;
begin
  Result := False;
  Engine := TCheckEngine.Create;
  Resolver := TFileResolver.Create;
  Scanner := TPascalScanner.Create(Resolver);
  Parser := nil;
  Module := nil;
  try
    try
      Scanner.RegisterResourceHandler(['res', 'dfm', 'lfm'], @Engine.AcceptResource);
      Scanner.AddDefine('FPC');
      Scanner.AddDefine('LINUX');
      Scanner.AddDefine('UNIX');
      Scanner.SetCompilerMode('DELPHI');
      for Option in AOptions do
        if Copy(Option, 1, 2) = '-d' then
          Scanner.AddDefine(UpperCase(Copy(Option, 3, Length(Option))))
        else if Copy(Option, 1, 3) = '-Fi' then
        begin
          Resolver.AddIncludePath(Copy(Option, 4, Length(Option)));
          Resolver.AddResourcePath(Copy(Option, 4, Length(Option)));
        end;
      Resolver.AddIncludePath(ExtractFilePath(AFileName));
      Parser := TPasParser.Create(Scanner, Resolver, Engine);
      Scanner.OpenFile(AFileName);
      Parser.ParseMain(Module);
      Result := True;
    except
      on E: EParserError do
        WriteLn(E.Filename, '(', E.Row, ',', E.Column, ') ', E.Message);
      on E: Exception do
        WriteLn(AFileName, ': ', E.ClassName, ': ', E.Message);
    end;
  finally
    if Module <> nil then
      Module.Release{$IFDEF CheckPasTreeRefCount}('check'){$ENDIF};
    Parser.Free;
    Scanner.Free;
    Resolver.Free;
    Engine.Free;
  end;
end;

var
  Options: array of String;
  I: Integer;
  Failed: Boolean;
begin
  if ParamCount = 0 then
  begin
    WriteLn(StdErr, 'usage: fpparse_check [-dDEFINE | -FiFOLDER ...] FILE...');
    Halt(2);
  end;
  SetLength(Options, 0);
  for I := 1 to ParamCount do
    if Copy(ParamStr(I), 1, 1) = '-' then
    begin
      SetLength(Options, Length(Options) + 1);
      Options[High(Options)] := ParamStr(I);
    end;
  Failed := False;
  for I := 1 to ParamCount do
    if Copy(ParamStr(I), 1, 1) <> '-' then
      if not CheckFile(ParamStr(I), Options) then
        Failed := True;
  if Failed then
    Halt(1);
end.
