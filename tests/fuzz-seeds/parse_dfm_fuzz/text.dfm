object Form1: TForm1
  Left = 0
  Top = 0
  ClientHeight = 480
  ClientWidth = 640
  Caption = 'It''s a form'
  Color = clBtnFace
  Font.Style = [fsBold, fsItalic]
  OldCreateOrder = False
  TextHeight = 13
  Height = 500
  Width = 660
  OnCreate = FormCreate
  PixelsPerInch = 96
  object Panel1: TPanel
    Left = 8
    Type = ttText
    ExplicitLeft = 8
    object Button1: TButton
      Caption = 'a'#13#10'b'
      Hint = 
        'first part ' +
        'second part'
      ElementId = 'btn1'
      OnClick = Button1Click
    end
  end
  object ListBox1: TListBox
    Items.Strings = (
      'Monday'
      #13#10'Tuesday'
      ''
      'Wed'#9
      #9)
    TextHeight = 15
  end
  object DBGrid1: TDBGrid
    Columns = <
      item
        FieldName = 'ID'
        Width = 40
      end
      item
        FieldName = 'NAME'
      end>
  end
  object StringGrid1: TStringGrid
    ColWidths = (
      64
      32)
  end
  object Image1: TImage
    Picture.Data = {
      0954506E67496D61676589504E470D0A1A0A0102030405060708090A0B0C0D0E
      0F10}
  end
  object Image2: TImage
    Picture.Data = {
      07544269746D617006000000424D01020304}
  end
  inline HeaderFrame1: THeaderFrame
    inherited Label1: TLabel
      Caption = 'Title'
    end
  end
end
