# fcl-js's JavaScript writer: strings with characters above U+FFFF and lone
# surrogates are written whole.
mend("function TJSWriter.EscapeString(" "procedure TJSWriter.WriteValue(" jswriter_escapestring.inc)
