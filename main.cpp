// Start-up of tabelas-irs: the application, its one window, the message loop.
#include "app/TApplication.h"
#include "app/unMain.h"
#include "platform/core/StopRequest.h"

int main(int argc, char* argv[]) {
  // Before the connection test loads the client library, which hooks SIGTERM too (FbClient).
  InstallStopRequest(false);
  TApplication application(argc, argv);
  TfrmMain form;  // runs FormCreate: the settings and the connection test
  frmMain = &form;
  form.show();
  const int status = application.exec();
  // Ended by SIGTERM: the usual status of a program that ends on it.
  return StopRequested() ? 128 + StopSignal() : status;
}
