<?php
class Logger
{
    private $channel;

    public function __construct($channel = 'system')
    {
        $this->channel = $channel;
    }

    public function log($level, $msg)
    {
        $types = array('system', 'security', 'exec', 'assert');
        error_log("[{$this->channel}] $level: $msg");
        return in_array($level, $types);
    }
}
$log = new Logger('system');
$system = array('name' => 'system', 'exec' => false);
$log->log('info', 'started');
