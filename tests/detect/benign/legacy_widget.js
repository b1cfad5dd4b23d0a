// Old widget loader: configuration arrives as a JSON string.
function loadConfig(text) {
  var cfg = eval('(' + text + ')');
  return cfg;
}
var x = eval("1 + 2");
