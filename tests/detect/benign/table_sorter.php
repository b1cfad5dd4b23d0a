<?php
class TableSorter
{
    private $column;

    public function sort(array $rows, $column)
    {
        $this->column = $column;
        usort($rows, array($this, 'compare'));
        uasort($rows, array($this, 'compare'));
        return $rows;
    }

    private function compare($a, $b)
    {
        return $a[$this->column] <=> $b[$this->column];
    }
}
