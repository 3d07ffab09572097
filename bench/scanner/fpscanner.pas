{ The peer of the scanner benchmark: Free Pascal's own scanner (fcl-passrc's
  TPascalScanner) over a file held in memory. Prints the best time of the
  runs in seconds and the number of tokens:
    fpscanner_bench FILE RUNS }
program fpscanner_bench;

{$mode objfpc}{$H+}

uses
  SysUtils, Classes, UnixType, Linux, pscanner;

function Seconds: Double;
const
  NanosecondsPerSecond: Double = 1e9;  { typed: a bare 1e9 would be Single }
var
  Now: timespec;
begin
  clock_gettime(CLOCK_MONOTONIC, @Now);
  Result := Now.tv_sec + Now.tv_nsec / NanosecondsPerSecond;
end;

var
  Source: TStringStream;
  Resolver: TStreamResolver;
  Scanner: TPascalScanner;
  Runs, Run: Integer;
  Tokens: Int64;
  Start: Double;
  Best, Elapsed: Double;
begin
  if ParamCount < 2 then
  begin
    WriteLn(StdErr, 'usage: fpscanner_bench FILE RUNS');
    Halt(2);
  end;
  Runs := StrToInt(ParamStr(2));
  Source := TStringStream.Create('');
  Source.LoadFromFile(ParamStr(1));
  Resolver := TStreamResolver.Create;
  Resolver.OwnsStreams := False;
  Resolver.AddStream('bench.pas', Source);
  Best := 1e9;
  Tokens := 0;
  for Run := 1 to Runs do
  begin
    Source.Position := 0;
    Start := Seconds;
    Scanner := TPascalScanner.Create(Resolver);
    try
      Scanner.OpenFile('bench.pas');
      Tokens := 0;
      while Scanner.FetchToken <> tkEOF do
        Inc(Tokens);
    finally
      Scanner.Free;
    end;
    Elapsed := Seconds - Start;
    if Elapsed < Best then
      Best := Elapsed;
  end;
  WriteLn(FloatToStr(Best), ' ', Tokens);
  Resolver.Free;
  Source.Free;
end.
