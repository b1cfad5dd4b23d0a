<?php
class EventDispatcher
{
    private $listeners = array();

    public function __construct(array $config)
    {
        foreach ($config['listeners'] as $event => $handler) {
            $this->listeners[$event][] = $handler;
        }
    }

    public function dispatch($event, array $args = array())
    {
        $results = array();
        foreach ($this->listeners[$event] ?? array() as $handler) {
            if (is_callable($handler)) {
                $results[] = call_user_func_array($handler, $args);
            }
        }
        return $results;
    }

    public function first($event, $payload)
    {
        $handler = $this->listeners[$event][0];
        return call_user_func($handler, $payload);
    }
}
