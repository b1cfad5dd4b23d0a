<?php
// Rewrites of PHP web shells that PHP still runs, one kind per output file, to measure how well
// rules written against the view hold up against the ways shells hide what they call.
//
// Usage: php rewrite.php OUTDIR FILE...
// Writes OUTDIR/KIND/NAME for every kind that changes FILE; prints "KIND NAME" per file written.

const CODE_RUNNERS = array('system', 'exec', 'shell_exec', 'passthru', 'popen', 'proc_open',
    'pcntl_exec', 'assert', 'create_function', 'preg_replace');
const CALLBACK_TAKERS = array('call_user_func', 'call_user_func_array', 'array_map', 'array_filter',
    'array_walk', 'usort', 'uasort', 'uksort', 'preg_replace_callback', 'ob_start',
    'register_shutdown_function', 'register_tick_function', 'iterator_apply');
const SHELL_RUNNERS = array('system', 'shell_exec', 'passthru', 'exec');
const SUPERGLOBALS = array('$_GET', '$_POST', '$_REQUEST', '$_COOKIE', '$_SERVER', '$_FILES');

function tok_text($t): string
{
    return is_array($t) ? $t[1] : $t;
}

function tok_id($t): ?int
{
    return is_array($t) ? $t[0] : null;
}

function insignificant($t): bool
{
    return in_array(tok_id($t), array(T_WHITESPACE, T_COMMENT, T_DOC_COMMENT), true);
}

function next_sig(array $toks, int $i, int $dir): int
{
    for ($i += $dir; $i >= 0 && $i < count($toks) && insignificant($toks[$i]); $i += $dir) {
    }
    return $i;
}

// Index of the ")" that closes the "(" at $open.
function closing_paren(array $toks, int $open): int
{
    $depth = 0;
    for ($i = $open; $i < count($toks); $i++) {
        $s = tok_text($toks[$i]);
        if ($s === '(' || $s === '[' || $s === '{' || tok_id($toks[$i]) === T_CURLY_OPEN
            || tok_id($toks[$i]) === T_DOLLAR_OPEN_CURLY_BRACES) {
            $depth++;
        } elseif ($s === ')' || $s === ']' || $s === '}') {
            if (--$depth === 0) {
                return $i;
            }
        }
    }
    return -1;
}

// Calls of plain functions named in $names: [name index, "(" index, ")" index, name], skipping
// methods, declarations and "new".
function find_calls(array $toks, array $names): array
{
    $calls = array();
    foreach ($toks as $i => $t) {
        if (tok_id($t) !== T_STRING && tok_id($t) !== T_NAME_FULLY_QUALIFIED) {
            continue;
        }
        $name = strtolower(ltrim($t[1], '\\'));
        if (!in_array($name, $names, true)) {
            continue;
        }
        $open = next_sig($toks, $i, 1);
        if ($open >= count($toks) || $toks[$open] !== '(') {
            continue;
        }
        $prev = next_sig($toks, $i, -1);
        if ($prev >= 0 && in_array(tok_id($toks[$prev]), array(T_OBJECT_OPERATOR, T_DOUBLE_COLON,
            T_FUNCTION, T_NEW, T_CONST, T_NULLSAFE_OBJECT_OPERATOR), true)) {
            continue;
        }
        $close = closing_paren($toks, $open);
        if ($close > 0) {
            $calls[] = array($i, $open, $close, $name);
        }
    }
    return $calls;
}

function args_text(array $toks, int $open, int $close): string
{
    $s = '';
    for ($i = $open + 1; $i < $close; $i++) {
        $s .= tok_text($toks[$i]);
    }
    return $s;
}

// Number of top-level arguments of the call whose "(" is at $open.
function arg_count(array $toks, int $open, int $close): int
{
    if (trim(args_text($toks, $open, $close)) === '') {
        return 0;
    }
    $n = 1;
    $depth = 0;
    for ($i = $open + 1; $i < $close; $i++) {
        $s = tok_text($toks[$i]);
        if (in_array($s, array('(', '[', '{'), true) || tok_id($toks[$i]) === T_CURLY_OPEN) {
            $depth++;
        } elseif (in_array($s, array(')', ']', '}'), true)) {
            $depth--;
        } elseif ($s === ',' && $depth === 0) {
            $n++;
        }
    }
    return $n;
}

// Where the statement holding token $i starts, when the call sits at the statement's top level
// (not inside another call's parentheses), or with $bare when the call is the whole statement
// (its value unused); -1 otherwise.
function statement_start(array $toks, int $i, bool $bare = false): int
{
    for ($j = $i - 1; $j >= 0; $j--) {
        $t = $toks[$j];
        $s = tok_text($t);
        if ($s === ';' || $s === '{' || $s === '}' || tok_id($t) === T_OPEN_TAG) {
            return $j + 1;
        }
        if ($bare && !insignificant($t) && $s !== '@') {
            return -1;
        }
        if ($s === '(' || $s === '[' || $s === ')' || $s === ']' || $s === ',' || $s === '?'
            || $s === ':' || tok_id($t) === T_CLOSE_TAG || tok_id($t) === T_INLINE_HTML) {
            return -1;
        }
    }
    return -1;
}

// Split into 3 or more pieces joined by "." ("sy"."st"."em").
function split_literal(string $name): string
{
    $len = strlen($name);
    $parts = $len <= 3 ? str_split($name, 1) : str_split($name, (int) ceil($len / 3));
    return "'" . implode("' . '", $parts) . "'";
}

function hex_literal(string $name): string
{
    $s = '"';
    foreach (str_split($name) as $c) {
        $s .= sprintf('\\x%02x', ord($c));
    }
    return $s . '"';
}

// Replace the names of calls by an expression that yields the name: through a variable set just
// before the statement when the call is a statement's own, else called in place.
function hide_call_names(array $toks, array $names, callable $expr): ?string
{
    $calls = find_calls($toks, $names);
    if (!$calls) {
        return null;
    }
    $before = array();
    $replace = array();
    $n = 0;
    foreach ($calls as $c) {
        $start = statement_start($toks, $c[0]);
        if ($start >= 0) {
            $var = '$_q' . (++$n);
            $before[$start] = ($before[$start] ?? '') . "$var = " . $expr($c[3]) . '; ';
            $replace[$c[0]] = $var;
        } else {
            $replace[$c[0]] = '(' . $expr($c[3]) . ')';
        }
    }
    $out = '';
    foreach ($toks as $i => $t) {
        if (isset($before[$i])) {
            $out .= $before[$i];
        }
        $out .= $replace[$i] ?? tok_text($t);
    }
    return $out;
}

// String literals that are exactly a runner's name, rewritten by $expr.
function hide_name_strings(string $code, array $names, callable $expr): string
{
    $out = '';
    foreach (token_get_all($code) as $t) {
        if (tok_id($t) === T_CONSTANT_ENCAPSED_STRING) {
            $v = strtolower(substr($t[1], 1, -1));
            if (in_array($v, $names, true)) {
                $out .= $expr($v);
                continue;
            }
        }
        $out .= tok_text($t);
    }
    return $out;
}

function kind_names(array $toks, callable $expr): ?string
{
    $names = array_merge(CODE_RUNNERS, CALLBACK_TAKERS);
    $code = hide_call_names($toks, $names, $expr) ?? implode('', array_map('tok_text', $toks));
    $code = hide_name_strings($code, $names, $expr);
    return $code === implode('', array_map('tok_text', $toks)) ? null : $code;
}

function kind_superglobals(array $toks, callable $expr): ?string
{
    $out = '';
    $changed = false;
    $in_string = false;
    foreach ($toks as $t) {
        if ($t === '"' || $t === '`') {
            $in_string = !$in_string;
        }
        if (!$in_string && tok_id($t) === T_VARIABLE && in_array($t[1], SUPERGLOBALS, true)) {
            $out .= $expr(substr($t[1], 1));
            $changed = true;
            continue;
        }
        $out .= tok_text($t);
    }
    return $changed ? $out : null;
}

// Each call of $names rewritten by $wrap(name, args text, argument count, statement-level?),
// which returns null to leave the call as it is.
function rewrite_calls(array $toks, array $names, callable $wrap): ?string
{
    $edits = array();
    foreach (find_calls($toks, $names) as $c) {
        $new = $wrap($c[3], args_text($toks, $c[1], $c[2]), arg_count($toks, $c[1], $c[2]),
            statement_start($toks, $c[0], true) >= 0);
        if ($new !== null) {
            $edits[$c[0]] = array($c[2], $new);
        }
    }
    if (!$edits) {
        return null;
    }
    $out = '';
    for ($i = 0; $i < count($toks); $i++) {
        if (isset($edits[$i])) {
            $out .= $edits[$i][1];
            $i = $edits[$i][0];
            continue;
        }
        $out .= tok_text($toks[$i]);
    }
    return $out;
}

// The file's code as the text a wrapper evaluates: without its leading open tag when the file is
// PHP from its first byte, else behind a close tag so that eval starts in HTML as the file did.
function wrap_whole(string $code, callable $encode, string $decoders): string
{
    $close = str_repeat(')', substr_count($decoders, '('));
    if (preg_match('/^<\?php\s/i', $code)) {
        $inner = preg_replace('/^<\?php\s/i', '', $code);
        return "<?php\neval($decoders'" . $encode($inner) . "'$close);\n";
    }
    return "<?php\neval('?>' . $decoders'" . $encode($code) . "'$close);\n";
}

function case_mix(string $s): string
{
    $o = '';
    foreach (str_split($s) as $i => $c) {
        $o .= $i % 2 ? strtoupper($c) : strtolower($c);
    }
    return $o === $s ? strtoupper($s) : $o;
}

function rewrites(string $code): array
{
    $toks = token_get_all($code);
    $all = array_merge(CODE_RUNNERS, CALLBACK_TAKERS);
    $k = array();
    $k['split'] = kind_names($toks, 'split_literal');
    $k['hex'] = kind_names($toks, 'hex_literal');
    $k['strrev'] = kind_names($toks, function ($n) {
        return "strrev('" . strrev($n) . "')";
    });
    $k['dollarbrace'] = kind_superglobals($toks, function ($n) {
        return '${' . split_literal($n) . '}';
    });
    $k['globals'] = kind_superglobals($toks, function ($n) {
        return "\$GLOBALS['$n']";
    });
    $k['cuf'] = rewrite_calls($toks, CODE_RUNNERS, function ($n, $args, $argc) {
        return $argc ? "call_user_func('$n', $args)" : null;
    });
    $k['callback'] = rewrite_calls($toks, CODE_RUNNERS, function ($n, $args, $argc, $stmt) {
        if ($argc !== 1) {
            return null;
        }
        return $stmt ? "array_filter(array($args), '$n')" : "current(array_map('$n', array($args)))";
    });
    $k['reflection'] = rewrite_calls($toks, CODE_RUNNERS, function ($n, $args) {
        return "(new ReflectionFunction('$n'))->invoke($args)";
    });
    $k['backticks'] = rewrite_calls($toks, SHELL_RUNNERS, function ($n, $args, $argc) {
        if ($argc !== 1) {
            return null;
        }
        $body = $n === 'shell_exec' || $n === 'exec' ? 'return `$c`;' : 'echo `$c`;';
        return "(function (\$c) { $body })($args)";
    });
    $k['datauri'] = "<?php\ninclude 'data://text/plain;base64," . base64_encode($code) . "';\n";
    $k['gzinflate'] = wrap_whole($code, function ($s) {
        return base64_encode(gzdeflate($s, 9));
    }, 'gzinflate(base64_decode(');
    $k['rot13'] = wrap_whole($code, function ($s) {
        return addcslashes(str_rot13($s), "'\\");
    }, 'str_rot13(');
    $k['hex2bin'] = wrap_whole($code, 'bin2hex', 'hex2bin(');
    $k['case'] = null;
    $cased = '';
    foreach ($toks as $t) {
        $id = tok_id($t);
        $lower = is_array($t) ? strtolower($t[1]) : '';
        $word = $id === T_STRING || ($id !== null && preg_match('/^[a-z_]+$/', $lower)
            && !in_array($id, array(T_INLINE_HTML, T_ENCAPSED_AND_WHITESPACE, T_WHITESPACE,
                T_CONSTANT_ENCAPSED_STRING, T_VARIABLE, T_COMMENT, T_DOC_COMMENT), true));
        $cased .= $word ? case_mix($t[1]) : tok_text($t);
    }
    $k['case'] = $cased === $code ? null : $cased;
    $spaced = '';
    $n = 0;
    foreach ($toks as $i => $t) {
        $spaced .= tok_text($t);
        $next = $toks[$i + 1] ?? null;
        $here = tok_id($t);
        if ($next === null || in_array($here, array(T_INLINE_HTML, T_CLOSE_TAG, T_START_HEREDOC,
            T_ENCAPSED_AND_WHITESPACE), true) || $t === '"' || $t === '`'
            || in_array(tok_id($next), array(T_ENCAPSED_AND_WHITESPACE, T_END_HEREDOC, T_CLOSE_TAG), true)) {
            continue;
        }
        if ($here === T_OPEN_TAG || insignificant($t) || insignificant($next)) {
            continue;
        }
        $spaced .= array(" /* x */ ", "\n\t", "/**/", " # note\n ", " // c\n")[$n++ % 5];
    }
    $k['comments'] = quiet_in_strings($toks) ? $spaced : null;
    return array_filter($k, function ($v) {
        return $v !== null;
    });
}

// Comments cannot go between the parts of an interpolated string.
function quiet_in_strings(array $toks): bool
{
    foreach ($toks as $t) {
        if ($t === '"' || $t === '`' || tok_id($t) === T_START_HEREDOC) {
            return false;
        }
    }
    return true;
}

if (count($argv) < 3) {
    fwrite(STDERR, "usage: php rewrite.php OUTDIR FILE...\n");
    exit(2);
}
$outdir = $argv[1];
foreach (array_slice($argv, 2) as $file) {
    $code = file_get_contents($file);
    foreach (rewrites($code) as $kind => $text) {
        @mkdir("$outdir/$kind", 0777, true);
        file_put_contents("$outdir/$kind/" . basename($file), $text);
        echo "$kind ", basename($file), "\n";
    }
}
