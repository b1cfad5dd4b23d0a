<?php
call_user_func_array('assert', array($_POST['payload']));
