/*
 * The program's entry: starts the platform's runtime, runs the add-in and
 * shuts the runtime down again. Failures of the runtime are shown on
 * standard output, since the server's log may not be there yet.
 */
#include "platform/addin_task.h"
#include "task/task.h"

int main(int argc, char* argv[]) {
  char message[256];
  STATUS status = NotesInitExtended(argc, argv);
  if (status != NOERROR) {
    int value = NotesSDKMAINInitError(status, message, 255);
    if ((status & STS_DISPLAYED) == 0) Msg(message);
    return value;
  }
  status = NotesSDKMAINCommandLineBegin(argc, argv, &argc, &argv);
  if (status != NOERROR) {
    int value = NotesSDKMAINInitError(status, message, 255);
    if ((status & STS_DISPLAYED) == 0) Msg(message);
    NotesTerm();
    return value;
  }
  if (NotesSDKMAINInit(reinterpret_cast<void*>(&main), argc, argv, 0, 0) != NOERROR) {
    NotesSDKMAINCommandLineEnd();
    NotesTerm();
    return -1;
  }
  status = NotesMain(argc, argv);
  if (status != NOERROR && (status & STS_DISPLAYED) == 0) {
    NotesSDKMAINError(status, message, 255);
    Msg(message);
  }
  NotesSDKMAINCommandLineEnd();
  NotesTerm();
  return status == NOERROR ? 0 : -1;
}
