unit RoundTrip;

{ A brace comment with an apostrophe ' inside }
(* A round-bracket comment
   over two lines with { and } *)
// A line comment with 'quotes' and (* brackets *)
interface

uses
  System.SysUtils, Classes;

const
  CRLF = #13#10;
  Joined = 'first'#13#10'second';
  Quoted = 'it''s ''quoted''';
  Empty = '';
  Braces = '{not a comment} (* nor this *) // nor this';
  Text = '%s';

implementation

{$IFDEF DEBUG}
procedure Log(const S: string);
begin
  WriteLn(S); // trailing comment
end;
{$ELSE}
procedure Log(const S: string); inline;
begin
end;
{$ENDIF}

end.
