<?php
// The PHP-aware view of a file and its decoded layers, as engine/detect/php_view.h and
// decode_layers.h describe them, written with PHP's own tokenizer: a stand-in for the engine
// while rules are written, and a second opinion on its output afterwards.
//
// Usage: php view.php FILE            the file's view, then each decoded layer's
//        (as a library: require it and call quarnel_view() / quarnel_layers())

function quarnel_holds_open_tag(string $text): bool
{
    return (bool) preg_match('/<\?php(?:\s|$)|<\?=|<\?\s/i', $text);
}

// PHP's escapes of a double-quoted string or heredoc, decoded.
function quarnel_unescape_double(string $s): string
{
    return preg_replace_callback(
        '/\\\\(?:([nrtvef\\\\$"])|x([0-9A-Fa-f]{1,2})|u\{([0-9A-Fa-f]+)\}|([0-7]{1,3}))/',
        function ($m) {
            if (isset($m[1]) && $m[1] !== '') {
                $map = array('n' => "\n", 'r' => "\r", 't' => "\t", 'v' => "\v", 'e' => "\e",
                    'f' => "\f", '\\' => '\\', '$' => '$', '"' => '"');
                return $map[$m[1]];
            }
            if (isset($m[2]) && $m[2] !== '') {
                return chr(hexdec($m[2]));
            }
            if (isset($m[3]) && $m[3] !== '') {
                return quarnel_utf8(hexdec($m[3]));
            }
            return chr(octdec($m[4]) & 0xff);
        },
        $s
    );
}

function quarnel_utf8(int $c): string
{
    if ($c < 0x80) {
        return chr($c);
    }
    if ($c < 0x800) {
        return chr(0xc0 | $c >> 6) . chr(0x80 | $c & 0x3f);
    }
    if ($c < 0x10000) {
        return chr(0xe0 | $c >> 12) . chr(0x80 | $c >> 6 & 0x3f) . chr(0x80 | $c & 0x3f);
    }
    return chr(0xf0 | $c >> 18 & 7) . chr(0x80 | $c >> 12 & 0x3f) . chr(0x80 | $c >> 6 & 0x3f)
        . chr(0x80 | $c & 0x3f);
}

function quarnel_quote(string $s): string
{
    return "'" . str_replace(array('\\', "'"), array('\\\\', "\\'"), $s) . "'";
}

// A constant string token's value, or null when the token is no constant string.
function quarnel_constant_value($tok): ?string
{
    if (!is_array($tok) || $tok[0] !== T_CONSTANT_ENCAPSED_STRING) {
        return null;
    }
    $t = $tok[1];
    if ($t[0] === 'b' || $t[0] === 'B') {
        $t = substr($t, 1);
    }
    $body = substr($t, 1, -1);
    if ($t[0] === "'") {
        return preg_replace('/\\\\([\\\\\'])/', '$1', $body);
    }
    return quarnel_unescape_double($body);
}

// Tokens as [kind, text] with comments and whitespace gone, heredocs without interpolation and
// constant strings as ['str', value], interpolated strings and backticks as ['istr', text].
function quarnel_tokens(string $code, bool $from_code): array
{
    $toks = @token_get_all($from_code ? "<?php " . $code : $code);
    $out = array();
    $n = count($toks);
    for ($i = 0; $i < $n; $i++) {
        $t = $toks[$i];
        if (is_array($t)) {
            switch ($t[0]) {
                case T_WHITESPACE: case T_COMMENT: case T_DOC_COMMENT: case T_INLINE_HTML:
                case T_OPEN_TAG:
                    continue 2;
                case T_OPEN_TAG_WITH_ECHO:
                    $out[] = array('word', 'echo');
                    continue 2;
                case T_CLOSE_TAG:
                    $out[] = array('op', ';');
                    continue 2;
                case T_CONSTANT_ENCAPSED_STRING:
                    $out[] = array('str', quarnel_constant_value($t));
                    continue 2;
                case T_START_HEREDOC:
                    $nowdoc = strpos($t[1], "'") !== false;
                    $parts = array();
                    $plain = true;
                    for ($i++; $i < $n && !(is_array($toks[$i]) && $toks[$i][0] === T_END_HEREDOC); $i++) {
                        $x = $toks[$i];
                        if (is_array($x) && $x[0] === T_ENCAPSED_AND_WHITESPACE) {
                            $parts[] = $nowdoc ? $x[1] : quarnel_unescape_double($x[1]);
                        } else {
                            $plain = false;
                            $parts[] = is_array($x) ? $x[1] : $x;
                        }
                    }
                    $body = preg_replace('/\n$/', '', implode('', $parts));
                    $out[] = $plain ? array('str', $body) : array('istr', '"' . $body . '"');
                    continue 2;
                case T_VARIABLE:
                    $out[] = array('var', $t[1]);
                    continue 2;
                case T_LNUMBER: case T_DNUMBER:
                    $out[] = array('word', strtolower($t[1]));
                    continue 2;
                default:
                    $out[] = array('word', strtolower($t[1]));
                    continue 2;
            }
        }
        if ($t === '"' || $t === '`') {
            $q = $t;
            $parts = array();
            for ($i++; $i < $n && $toks[$i] !== $q; $i++) {
                $x = $toks[$i];
                if (is_array($x) && $x[0] === T_ENCAPSED_AND_WHITESPACE) {
                    $parts[] = $q === '"' ? addcslashes(quarnel_unescape_double($x[1]), '\\"') : $x[1];
                } else {
                    $parts[] = is_array($x) ? $x[1] : $x;
                }
            }
            $body = implode('', $parts);
            $out[] = array('istr', ($q === '"' ? '"' : '`') . $body . ($q === '"' ? '"' : '`'));
            continue;
        }
        $out[] = array('op', $t);
    }
    return $out;
}

// Adjacent constant strings joined across ".", then ${'name'} and $GLOBALS['name'] as $name.
function quarnel_fold(array $toks): array
{
    $joined = array();
    foreach ($toks as $t) {
        $k = count($joined);
        if ($t[0] === 'str' && $k >= 2 && $joined[$k - 1] === array('op', '.') && $joined[$k - 2][0] === 'str') {
            array_pop($joined);
            $joined[$k - 2][1] .= $t[1];
            continue;
        }
        $joined[] = $t;
    }
    $out = array();
    $n = count($joined);
    for ($i = 0; $i < $n; $i++) {
        $t = $joined[$i];
        if ($t === array('op', '$') && $i + 3 < $n && $joined[$i + 1] === array('op', '{')
            && $joined[$i + 2][0] === 'str' && $joined[$i + 3] === array('op', '}')) {
            $out[] = array('var', '$' . $joined[$i + 2][1]);
            $i += 3;
            continue;
        }
        if ($t === array('var', '$GLOBALS') && $i + 3 < $n && $joined[$i + 1] === array('op', '[')
            && $joined[$i + 2][0] === 'str' && $joined[$i + 3] === array('op', ']')) {
            $out[] = array('var', '$' . $joined[$i + 2][1]);
            $i += 3;
            continue;
        }
        $out[] = $t;
    }
    return $out;
}

function quarnel_word_byte(string $c): bool
{
    return ctype_alnum($c) || $c === '_' || ord($c) >= 0x80;
}

function quarnel_view(string $text, bool $from_code = false): string
{
    $view = '';
    foreach (quarnel_fold(quarnel_tokens($text, $from_code)) as $t) {
        $s = $t[0] === 'str' ? quarnel_quote($t[1]) : $t[1];
        if ($view !== '' && $s !== '' && quarnel_word_byte($view[-1])
            && ($s[0] === '$' || quarnel_word_byte($s[0]))) {
            $view .= ' ';
        }
        $view .= $s;
    }
    return $view;
}

const QUARNEL_DECODERS = 'base64_decode|gzinflate|gzuncompress|gzdecode|str_rot13|strrev|hex2bin|urldecode|rawurldecode';

function quarnel_decode(string $fn, string $s): ?string
{
    switch ($fn) {
        case 'base64_decode': $r = base64_decode($s); break;
        case 'gzinflate': $r = @gzinflate($s); break;
        case 'gzuncompress': $r = @gzuncompress($s); break;
        case 'gzdecode': $r = @gzdecode($s); break;
        case 'str_rot13': $r = str_rot13($s); break;
        case 'strrev': $r = strrev($s); break;
        case 'hex2bin': $r = @hex2bin($s); break;
        case 'urldecode': $r = urldecode($s); break;
        case 'rawurldecode': $r = rawurldecode($s); break;
        default: $r = false;
    }
    return $r === false ? null : $r;
}

function quarnel_unquote(string $q): string
{
    return preg_replace('/\\\\([\\\\\'])/', '$1', $q);
}

// Every decoded layer under a view: [name, view], parents first.
function quarnel_layers(string $view, string $prefix = '', int $depth = 0): array
{
    if ($depth >= 8) {
        return array();
    }
    $layers = array();
    preg_match_all("/((?:\\b(?:" . QUARNEL_DECODERS . ")\\()+)'((?:[^'\\\\]|\\\\.)*)'/s", $view, $m, PREG_SET_ORDER);
    foreach ($m as $hit) {
        preg_match_all('/(' . QUARNEL_DECODERS . ')\(/', $hit[1], $fns);
        $chain = array_reverse($fns[1]);
        $text = quarnel_unquote($hit[2]);
        $names = array();
        foreach ($chain as $fn) {
            $d = quarnel_decode($fn, $text);
            if ($d === null) {
                break;
            }
            $text = $d;
            $names[] = $fn;
        }
        if (!$names) {
            continue;
        }
        $name = $prefix . implode('>', $names);
        $v = quarnel_view($text, true);
        $layers[] = array($name, $v);
        $layers = array_merge($layers, quarnel_layers($v, $name . '>', $depth + 1));
    }
    preg_match_all("/\\b(?:include|include_once|require|require_once|file_get_contents)\\(? ?'data:([^,']*),((?:[^'\\\\]|\\\\.)*)'/s", $view, $m, PREG_SET_ORDER);
    foreach ($m as $hit) {
        $b64 = substr($hit[1], -7) === ';base64';
        $body = quarnel_unquote($hit[2]);
        $text = $b64 ? base64_decode($body) : rawurldecode($body);
        $name = $prefix . ($b64 ? 'data:base64' : 'data:');
        $v = quarnel_view($text, !quarnel_holds_open_tag($text));
        $layers[] = array($name, $v);
        $layers = array_merge($layers, quarnel_layers($v, $name . '>', $depth + 1));
    }
    return $layers;
}

if (PHP_SAPI === 'cli' && isset($argv) && realpath($argv[0]) === __FILE__) {
    if (count($argv) < 2) {
        fwrite(STDERR, "usage: php view.php FILE\n");
        exit(2);
    }
    $text = file_get_contents($argv[1]);
    $view = quarnel_view($text);
    echo $view, "\n";
    foreach (quarnel_layers($view) as $l) {
        echo "-- layer ", $l[0], "\n", $l[1], "\n";
    }
}
