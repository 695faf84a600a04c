// Start-up of tabelas-irs: the application, its one window, the message loop.
#include "app/TApplication.h"
#include "app/unMain.h"

int main(int argc, char* argv[]) {
  TApplication application(argc, argv);
  TfrmMain form;  // runs FormCreate: the settings and the connection test
  frmMain = &form;
  form.show();
  return application.exec();
}
