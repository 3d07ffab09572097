# pas2js's converter: an initialization section's body loses no statements list.
mend("function TPasToJSConverter.ConvertInitializationSection(" "  IsMain, NeedRTLCheckVersion: Boolean;" fppas2js_initializationsection.inc)
