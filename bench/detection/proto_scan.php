<?php
// A rule file run by PHP's PCRE on view.php's views: how rules were tried before the engine ran
// them, and a cross-check of the engine's hits now.
//
// Usage: php proto_scan.php RULES PATH...    prints "path<TAB>rule id<TAB>layer" per hit
//        (layer "-" for the file's own view or bytes); a file or every file under a folder
//        php proto_scan.php RULES --views TSV   the same from views written before, one a line:
//        "path<TAB>view" or "path [layer]<TAB>view", line breaks in a view written \n

require __DIR__ . '/view.php';

function load_rules(string $file): array
{
    $rules = array();
    $cur = null;
    foreach (file($file, FILE_IGNORE_NEW_LINES) as $no => $line) {
        if (preg_match('/^\s*(#|$)/', $line)) {
            continue;
        }
        if (preg_match('/^rule\s+([a-z0-9][a-z0-9._-]*)\s*$/', $line, $m)) {
            $rules[] = array('id' => $m[1], 'patterns' => array(), 'need' => 1, 'on' => 'view');
            $cur = count($rules) - 1;
            continue;
        }
        if ($cur !== null && preg_match('/^\s+(describe|pattern|need|on):\s?(.*)$/', $line, $m)) {
            if ($m[1] === 'pattern') {
                $p = "\x01" . $m[2] . "\x01";
                if (@preg_match($p, '') === false) {
                    fwrite(STDERR, "$file:" . ($no + 1) . ": pattern refused\n");
                    exit(2);
                }
                $rules[$cur]['patterns'][] = $p;
            } elseif ($m[1] === 'need') {
                $rules[$cur]['need'] = (int) $m[2];
            } elseif ($m[1] === 'on') {
                $rules[$cur]['on'] = trim($m[2]);
            }
            continue;
        }
        fwrite(STDERR, "$file:" . ($no + 1) . ": not understood\n");
        exit(2);
    }
    return $rules;
}

// The text each matching pattern matched, when at least `need` of the rule's patterns match.
function rule_matches(array $rule, string $text): ?array
{
    $found = array();
    foreach ($rule['patterns'] as $p) {
        if (preg_match($p, $text, $m)) {
            $found[] = $m[0];
        }
    }
    return count($found) >= $rule['need'] ? $found : null;
}

function excerpt(array $found): string
{
    if (!getenv('QUARNEL_PROTO_EXPLAIN')) {
        return '';
    }
    return "\t" . implode(' | ', array_map(function ($m) {
        return substr(str_replace(array("\n", "\t"), ' ', $m), 0, 160);
    }, $found));
}

function scan_file(array $rules, string $path): void
{
    $raw = file_get_contents($path);
    if ($raw === false || !quarnel_holds_open_tag($raw)) {
        return;
    }
    $view = quarnel_view($raw);
    $texts = array('-' => $view);
    foreach (quarnel_layers($view) as $l) {
        $texts[$l[0]] = $l[1];
    }
    scan_texts($rules, $path, $raw, $texts);
}

function scan_texts(array $rules, string $path, string $raw, array $texts): void
{
    foreach ($rules as $r) {
        if ($r['on'] === 'raw') {
            if (($found = rule_matches($r, $raw)) !== null) {
                echo "$path\t{$r['id']}\t-", excerpt($found), "\n";
            }
            continue;
        }
        foreach ($texts as $name => $t) {
            if (($found = rule_matches($r, $t)) !== null) {
                echo "$path\t{$r['id']}\t$name", excerpt($found), "\n";
                break;
            }
        }
    }
}

$rules = load_rules($argv[1]);
if (($argv[2] ?? '') === '--views') {
    $cur = null;
    $texts = array();
    $flush = function () use (&$cur, &$texts, $rules) {
        if ($cur !== null) {
            scan_texts($rules, $cur, (string) @file_get_contents($cur), $texts);
        }
    };
    foreach (new SplFileObject($argv[3]) as $line) {
        $tab = strpos($line, "\t");
        if ($tab === false) {
            continue;
        }
        $key = substr($line, 0, $tab);
        $view = str_replace('\\n', "\n", rtrim(substr($line, $tab + 1), "\n"));
        $layer = '-';
        if (preg_match('/^(.*) \[(.*)\]$/', $key, $m)) {
            list(, $key, $layer) = $m;
        }
        if ($key !== $cur) {
            $flush();
            $cur = $key;
            $texts = array();
        }
        $texts[$layer] = $view;
    }
    $flush();
    exit(0);
}
foreach (array_slice($argv, 2) as $root) {
    if (is_file($root)) {
        scan_file($rules, $root);
        continue;
    }
    $it = new RecursiveIteratorIterator(new RecursiveDirectoryIterator($root, FilesystemIterator::SKIP_DOTS));
    foreach ($it as $f) {
        if ($f->isFile() && !$f->isLink()) {
            scan_file($rules, $f->getPathname());
        }
    }
}
