{ The peer of the scanner benchmarks: Free Pascal's own scanner (fcl-passrc's
  TPascalScanner) over files held in memory. Prints the best time of the
  runs (each run scans every file once) in seconds and the number of tokens:
    fpscanner_bench FILE RUNS [FILE...] }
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
  { Processor time of the process: what the machine's other work does not
    change. The benchmarks measure their own side the same way. }
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, @Now);
  Result := Now.tv_sec + Now.tv_nsec / NanosecondsPerSecond;
end;

var
  Sources: array of TStringStream;
  Names: array of String;
  Resolver: TStreamResolver;
  Scanner: TPascalScanner;
  Runs, Run, F: Integer;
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
  SetLength(Sources, ParamCount - 1);
  SetLength(Names, ParamCount - 1);
  Resolver := TStreamResolver.Create;
  Resolver.OwnsStreams := False;
  for F := 0 to High(Sources) do
  begin
    if F = 0 then
      Names[F] := ParamStr(1)
    else
      Names[F] := ParamStr(F + 2);
    Sources[F] := TStringStream.Create('');
    Sources[F].LoadFromFile(Names[F]);
    Names[F] := 'file' + IntToStr(F) + '.pas';
    Resolver.AddStream(Names[F], Sources[F]);
  end;
  Best := 1e9;
  Tokens := 0;
  for Run := 1 to Runs do
  begin
    Start := Seconds;
    Tokens := 0;
    for F := 0 to High(Sources) do
    begin
      Sources[F].Position := 0;
      Scanner := TPascalScanner.Create(Resolver);
      try
        Scanner.OpenFile(Names[F]);
        while Scanner.FetchToken <> tkEOF do
          Inc(Tokens);
      finally
        Scanner.Free;
      end;
    end;
    Elapsed := Seconds - Start;
    if Elapsed < Best then
      Best := Elapsed;
  end;
  WriteLn(FloatToStr(Best), ' ', Tokens);
  Resolver.Free;
  for F := 0 to High(Sources) do
    Sources[F].Free;
end.
