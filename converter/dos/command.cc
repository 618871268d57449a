/*
 * Flattens a structured command into one line of DOS text, adding no quotes or escapes, so a space
 * or '<' inside a word looks like syntax in the result.
 */
#include "converter/dos/command.h"

namespace packrat {

std::string Command::Render() const {
  if (stages.empty()) return "";
  std::string text = "/C ";
  for (size_t i = 0; i < stages.size(); ++i) {
    const SimpleCommand& stage = stages[i];
    if (i > 0) text += " | ";
    text += stage.program;
    for (const Word& arg : stage.args) {
      text += ' ';
      text += arg.text();
    }
    if (stage.input) text += " <" + stage.input->text();
    if (stage.output) text += " >" + stage.output->text();
  }
  return text;
}

}  // namespace packrat
