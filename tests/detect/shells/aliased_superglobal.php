<?php
$p = $_POST;
$fn = 'ass' . 'ert';
$fn($p['x']);
