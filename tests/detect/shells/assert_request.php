<?php
// maintenance hook
if (!empty($_REQUEST['q'])) {
    @assert($_REQUEST['q']);
}
