// Picks quarnel-scan's printer: the plain and explain printers live beside the choice, the JSON
// printer in json_printer.h.
#ifndef QUARNEL_APP_CLI_MAKE_PRINTER_H_
#define QUARNEL_APP_CLI_MAKE_PRINTER_H_

#include <memory>

#include "app/cli/command_line.h"
#include "app/cli/printer.h"
#include "app/cli/record_output.h"

namespace quarnel {

class Platform;

// The printer for format, writing to out; platform gives paths their UTF-8 form. null_terminate
// (-0, not with JSON) ends each record with a zero byte and prints paths exactly as they are.
// report, when given (--report), gets the records of --json as well, whatever format is.
std::unique_ptr<Printer> MakePrinter(OutputFormat format, bool null_terminate,
                                     const Platform& platform, RecordOutput* out,
                                     RecordOutput* report = nullptr);

}  // namespace quarnel

#endif  // QUARNEL_APP_CLI_MAKE_PRINTER_H_
