unit Unit1;

interface

uses
  Winapi.Windows, Vcl.Forms, Vcl.StdCtrls, System.Classes;

type
  TForm1 = class(TForm)
    Button1: TButton;
    procedure Button1Click(Sender: TObject);
  private
    FCount: Integer;
  public
    procedure Reset;
  end;

var
  Form1: TForm1;

implementation

{$R *.res}
{$R *.dfm}

procedure TForm1.Button1Click(Sender: TObject);
begin
  try
    Inc(FCount);
  finally
    Reset;
  end;
end;

procedure TForm1.Reset;
begin
  FCount := 0;
end;

initialization
  RegisterClass(TForm1);
end.
