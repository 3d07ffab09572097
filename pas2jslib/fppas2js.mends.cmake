# pas2js's converter: an initialization section's body loses no statements list.
mend(TPasToJSConverter.ConvertInitializationSection "function TPasToJSConverter.ConvertInitializationSection(" "  IsMain, NeedRTLCheckVersion: Boolean;"
     28f673f151d284a28bda64383a0dab264e9a4a49d2b6c734733aee67cf738cab fppas2js_initializationsection.inc)
