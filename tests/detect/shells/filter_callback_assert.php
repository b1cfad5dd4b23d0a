<?php filter_var($_POST['x'], FILTER_CALLBACK, array('options' => 'assert'));
