object F: TF
  Caption = #65' '#66
  Hint = ' '
  object L: TListBox
    Items.Strings = (
      ' '
      #233' '#8364
      'a ' +
      ' b')
  end
end
