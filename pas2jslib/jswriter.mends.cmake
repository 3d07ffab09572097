# fcl-js's JavaScript writer: strings with characters above U+FFFF and lone
# surrogates are written whole.
mend(TJSWriter.EscapeString "function TJSWriter.EscapeString(" "procedure TJSWriter.WriteValue("
     8db8ce73543cb6bd1712d57076ab8229c3031535c076035ec8d645137eab9ad8 jswriter_escapestring.inc)
