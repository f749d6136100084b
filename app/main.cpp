// Verlamo: shows a folder's tree as indented text.
#include "app/unit1.h"

int main(int argc, char** argv) {
  tk::Application app(&argc, &argv);
  app.Initialize();
  app.CreateForm<verlamo::TForm1>();
  app.Run();
  return 0;
}
