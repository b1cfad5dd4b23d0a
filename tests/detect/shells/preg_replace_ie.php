<?php
preg_replace("/[a-z]+/ie", '@' . $_GET['x'], 'abc');
