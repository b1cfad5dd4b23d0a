<?php
require_once dirname(__FILE__) . '/../uploads/2021/06/header-bg.jpg';
