<?php
if (PHP_SAPI !== 'cli') {
    exit(1);
}
$root = dirname(__DIR__);
echo "Installing dependencies...\n";
exec('composer install --no-dev --no-interaction 2>&1', $out, $rc);
if ($rc !== 0) {
    fwrite(STDERR, implode("\n", $out) . "\n");
    exit($rc);
}
$version = trim(shell_exec('git -C ' . escapeshellarg($root) . ' describe --tags'));
passthru('php ' . escapeshellarg($root . '/bin/migrate') . ' --force', $rc);
echo "Installed $version\n";
exit($rc);
