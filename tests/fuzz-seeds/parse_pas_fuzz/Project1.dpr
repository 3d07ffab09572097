program Project1;

uses
  Vcl.Forms,
  Winapi.Windows,
  Unit1 in 'Unit1.pas' {Form1},
  Unit2 in 'sub\Unit2.pas' {Frame2: TFrame} {*.html},
  Messages,
  classes,
  Classes;

{$R *.res}

begin
  Application.Initialize;
  Application.MainFormOnTaskbar := True;
  Application.CreateForm(TForm1, Form1);
  Application.Run;
end.
