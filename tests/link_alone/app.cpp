#include "app/window/main_form.h"

int main() {
  // Named, not called: the window needs a display.
  void (verlamo::TForm1::*click)() = &verlamo::TForm1::Button1Click;
  return click ? 0 : 1;
}
