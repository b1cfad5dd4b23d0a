<?php
use PHPUnit\Framework\TestCase;

final class MathTest extends TestCase
{
    public function testAdd()
    {
        assert(1 + 1 === 2);
        $this->assertSame(4, 2 + 2);
        $this->assertTrue(is_callable('strlen'));
    }

    public function testCallback()
    {
        $f = 'strtoupper';
        $this->assertSame('A', $f('a'));
    }
}
