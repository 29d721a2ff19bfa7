// A small Windows program that the Windows tests start as a child (under
// Wine). The first argument picks what it does:
//
//   args A B ...        writes each argument (UTF-8) on a line of its own
//   env NAME ...        writes NAME=value, or NAME! when unset, per name
//   exit N              ends with exit code N
//   out N               writes N bytes "x" to standard output, "e" to error
//   sleep MS            sleeps MS milliseconds, then ends with 0
//   spawn FILE MS       starts a copy of itself that sleeps MS milliseconds,
//                       writes its pid to FILE, then sleeps MS milliseconds
//   provider FILE       joins a kill-on-close job as the provider does, starts
//                       a copy that sleeps inside it and one that breaks
//                       away (platform::spawn_child), writes their pids
//                       (one line each) to FILE and "started", then sleeps
//   handle H            ends with 0 when H (a number) is a handle of this
//                       process, 1 when it is not
//   window W H [minimized] [tool]
//                       shows a W x H top-level window (minimised, with the
//                       tool-window style) and writes "shown" to standard
//                       output; ends with 0 when the window gets WM_CLOSE
//   hold FILE           opens FILE without sharing, writes "held", and
//                       keeps it open until standard input ends
//   lock FILE           locks byte 65536 of FILE (LockFileEx), writes
//                       "locked", and keeps it until standard input ends
//   mutex NAME          takes the named mutex Local\NAME, writes "taken"
//                       and, once standard input ends, ends without
//                       releasing it
//   short PATH          writes the short (8.3) form of PATH, as the system
//                       gives it (PATH itself where it has none)
//   stop FILE           catches the stop requests (platform::
//                       catch_stop_requests), writes "ready" to FILE, and on
//                       the first request writes "stopped" to FILE and ends
//                       as the provider does (end_process_for_stop_request)
//
// Copied under another name, it stands in for Steam and the game in the
// end-to-end tests of the play and tool routes (as tests/helpers/
// play_helper.cpp does on Linux). Run as "steam.exe", it appends its
// arguments (one UTF-8 line, separated by spaces) to the file named by
// KIV_PLAY_HELPER_LOG; given "-applaunch 438100", it starts the program named
// by KIV_PLAY_HELPER_GAME and ends, as a second Steam client hands the launch
// to the running one. Otherwise, and under any other name, it shows a window
// as the window mode does, its size and state from KIV_PLAY_HELPER_WINDOW
// ("W H [minimized] [tool]", by default "640 480"), and ends when the window
// gets WM_CLOSE; where the desktop makes no windows it runs until ended.
// Once its window shows, it appends "shown" to the file named by
// KIV_PLAY_HELPER_SHOWN (when set), so a test can wait for the window.
// Run as "vrc-get.exe", it stands in for the Creator Companion's command-line
// tool: it writes "  1.9.1" and a second line, as the tool's version query
// does, and ends with 0.
//
// With a file "<its own path>.stand-in" beside it (written by
// tests/support/helper_stand_in.hpp), under any name and whatever its
// arguments, it acts out that file's lines in order (paths UTF-8), as the
// shell scripts of the Linux tests do:
//   args FILE   writes its arguments to FILE, one a line
//   cwd FILE    writes its working folder to FILE
//   log FILE    copies FILE to the path given after "-logFile"
//   env FILE    writes its environment (NAME=value lines) to FILE.part and
//               renames that to FILE
//   sleep MS    sleeps MS milliseconds
//   exit N      ends with exit code N (the end of the file ends with 0)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "common/windows/os_path.hpp"
#include "platform/child_process.hpp"
#include "platform/process_job.hpp"
#include "platform/stop_requests.hpp"

namespace {

using kiv::common::windows::utf8_from_wide;
using kiv::common::windows::wide_from_utf8;

void write_text(HANDLE stream, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void say(const std::string& line) { write_text(::GetStdHandle(STD_OUTPUT_HANDLE), line + "\n"); }

// Waits until standard input ends.
void wait_for_input_end() {
  char c;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
  }
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool write_file(const std::wstring& file, const std::string& text) {
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  write_text(out, text);
  ::CloseHandle(out);
  return true;
}

// Acts out the lines of `script` (see the top of this file).
int act_out(const std::wstring& script, const std::vector<std::wstring>& args) {
  std::ifstream in(std::filesystem::path(script), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::wstring operand = space == std::string::npos ? std::wstring() : wide_from_utf8(line.substr(space + 1));
    if (verb == "args") {
      std::string text;
      for (const std::wstring& arg : args) text += utf8_from_wide(arg) + "\n";
      if (!write_file(operand, text)) return 4;
    } else if (verb == "cwd") {
      std::wstring folder(32768, L'\0');
      folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
      if (!write_file(operand, utf8_from_wide(folder) + "\n")) return 4;
    } else if (verb == "log") {
      const auto flag = std::find(args.begin(), args.end(), L"-logFile");
      if (flag == args.end() || flag + 1 == args.end()) continue;
      if (!::CopyFileW(operand.c_str(), (flag + 1)->c_str(), FALSE)) return 4;
    } else if (verb == "env") {
      std::string text;
      wchar_t* block = ::GetEnvironmentStringsW();
      for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        text += utf8_from_wide(entry) + "\n";
      }
      ::FreeEnvironmentStringsW(block);
      const std::wstring part = operand + L".part";
      if (!write_file(part, text) || !::MoveFileExW(part.c_str(), operand.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return 4;
      }
    } else if (verb == "sleep") {
      ::Sleep(static_cast<DWORD>(std::wcstoul(operand.c_str(), nullptr, 10)));
    } else if (verb == "exit") {
      return static_cast<int>(std::wcstol(operand.c_str(), nullptr, 10));
    } else if (!verb.empty()) {
      return 2;
    }
  }
  return 0;
}

// Starts the command `line` and lets it run; its pid, or 0 when it could not start.
DWORD start_program(std::wstring line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    return 0;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

int start_copy(const std::wstring& file, const std::wstring& ms) {
  const DWORD pid = start_program(L"\"" + own_path() + L"\" sleep " + ms);
  if (pid == 0) return 3;
  if (!write_file(file, std::to_string(pid))) return 4;
  ::Sleep(static_cast<DWORD>(std::wcstoul(ms.c_str(), nullptr, 10)));
  return 0;
}

std::wstring variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return value;
}

void append_line(const std::wstring& file, const std::string& line) {
  if (file.empty()) return;
  HANDLE out = ::CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  write_text(out, line + "\n");
  ::CloseHandle(out);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, w, l);
}

int show_window(int width, int height, bool minimized, bool tool) {
  WNDCLASSW kind{};
  kind.lpfnWndProc = window_procedure;
  kind.hInstance = ::GetModuleHandleW(nullptr);
  kind.lpszClassName = L"KivWindowsHelper";
  ::RegisterClassW(&kind);
  HWND window = ::CreateWindowExW(tool ? WS_EX_TOOLWINDOW : 0, kind.lpszClassName, L"helper", WS_OVERLAPPEDWINDOW, 0, 0,
                                  width, height, nullptr, nullptr, kind.hInstance, nullptr);
  if (window == nullptr) return 5;
  ::ShowWindow(window, minimized ? SW_SHOWMINIMIZED : SW_SHOW);
  if (!minimized) ::SetForegroundWindow(window);
  say("shown");
  append_line(variable(L"KIV_PLAY_HELPER_SHOWN"), "shown");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

// What the provider does at start-up and when it starts an Editor.
int act_as_provider(const std::wstring& file) {
  static auto joined = kiv::platform::join_kill_on_close_job();
  if (!joined) return 9;
  std::ofstream pids{std::filesystem::path(file)};
  for (bool break_away : {false, true}) {
    kiv::platform::SpawnRequest request;
    request.program = utf8_from_wide(own_path());
    request.arguments = {"sleep", "60000"};
    request.break_away = break_away;
    auto child = kiv::platform::spawn_child(request, kiv::platform::process_job());
    if (!child) return 10;
    pids << child->pid() << "\n";
    // A dropped break-away child goes on running; the other is kept.
    if (!break_away) static auto kept = std::move(child).value();
  }
  pids.close();
  say("started");
  ::Sleep(60000);
  return 0;
}

// The window of the window mode, from "W H [minimized] [tool]".
int show_window_of(const std::vector<std::wstring>& words) {
  bool minimized = false;
  bool tool = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    minimized = minimized || words[i] == L"minimized";
    tool = tool || words[i] == L"tool";
  }
  return show_window(std::stoi(words[0]), std::stoi(words[1]), minimized, tool);
}

int stand_in_for_play(const std::wstring& name, const std::vector<std::wstring>& args) {
  if (::lstrcmpiW(name.c_str(), L"steam.exe") == 0) {
    std::string line;
    bool launches_game = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) line += ' ';
      line += utf8_from_wide(args[i]);
      launches_game = launches_game || (args[i] == L"-applaunch" && i + 1 < args.size() && args[i + 1] == L"438100");
    }
    append_line(variable(L"KIV_PLAY_HELPER_LOG"), line);
    if (launches_game) return start_program(L"\"" + variable(L"KIV_PLAY_HELPER_GAME") + L"\"") != 0 ? 0 : 3;
  }
  std::vector<std::wstring> words;
  std::wstring shape = variable(L"KIV_PLAY_HELPER_WINDOW");
  if (shape.empty()) shape = L"640 480";
  for (std::size_t at = 0; at < shape.size();) {
    const std::size_t end = std::min(shape.find(L' ', at), shape.size());
    if (end > at) words.push_back(shape.substr(at, end - at));
    at = end + 1;
  }
  if (words.size() >= 2 && show_window_of(words) == 0) return 0;
  ::Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  const std::wstring script = own_path() + L".stand-in";
  if (::GetFileAttributesW(script.c_str()) != INVALID_FILE_ATTRIBUTES) return act_out(script, args);
  const std::wstring name = std::filesystem::path(own_path()).filename().wstring();
  if (::lstrcmpiW(name.c_str(), L"vrc-get.exe") == 0) {
    say("  1.9.1");
    say("second line");
    return 0;
  }
  if (::lstrcmpiW(name.c_str(), L"kiv_windows_helper.exe") != 0) return stand_in_for_play(name, args);
  if (args.empty()) return 2;
  const std::wstring mode = args[0];
  if (mode == L"args") {
    for (std::size_t i = 1; i < args.size(); ++i) say(utf8_from_wide(args[i]));
    return 0;
  }
  if (mode == L"env") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::wstring value(32768, L'\0');
      const DWORD n = ::GetEnvironmentVariableW(args[i].c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        say(utf8_from_wide(args[i]) + "!");
      } else {
        value.resize(n);
        say(utf8_from_wide(args[i]) + "=" + utf8_from_wide(value));
      }
    }
    return 0;
  }
  if (mode == L"short" && args.size() == 2) {
    std::wstring short_path(32768, L'\0');
    const DWORD length = ::GetShortPathNameW(args[1].c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
    if (length == 0 || length >= short_path.size()) return 1;
    short_path.resize(length);
    say(utf8_from_wide(short_path));
    return 0;
  }
  if (mode == L"exit" && args.size() == 2) return static_cast<int>(std::wcstol(args[1].c_str(), nullptr, 10));
  if (mode == L"out" && args.size() == 2) {
    const std::size_t n = std::wcstoul(args[1].c_str(), nullptr, 10);
    write_text(::GetStdHandle(STD_OUTPUT_HANDLE), std::string(n, 'x'));
    write_text(::GetStdHandle(STD_ERROR_HANDLE), std::string(n, 'e'));
    return 0;
  }
  if (mode == L"sleep" && args.size() == 2) {
    ::Sleep(static_cast<DWORD>(std::wcstoul(args[1].c_str(), nullptr, 10)));
    return 0;
  }
  if (mode == L"spawn" && args.size() == 3) return start_copy(args[1], args[2]);
  if (mode == L"provider" && args.size() == 2) return act_as_provider(args[1]);
  if (mode == L"handle" && args.size() == 2) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(args[1].c_str(), nullptr, 10));
    DWORD flags = 0;
    return ::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 0 : 1;
  }
  if (mode == L"window" && args.size() >= 3) {
    return show_window_of(std::vector<std::wstring>(args.begin() + 1, args.end()));
  }
  if (mode == L"hold" && args.size() == 2) {
    HANDLE file = ::CreateFileW(args[1].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 6;
    say("held");
    wait_for_input_end();
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"lock" && args.size() == 2) {
    HANDLE file = ::CreateFileW(args[1].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 6;
    OVERLAPPED at{};
    at.Offset = 65536;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return 8;
    say("locked");
    wait_for_input_end();
    ::CloseHandle(file);
    return 0;
  }
  if (mode == L"stop" && args.size() == 2) {
    const std::wstring file = args[1];
    if (!kiv::platform::catch_stop_requests([file] {
          write_file(file, "stopped");
          kiv::platform::end_process_for_stop_request();
        })) {
      return 8;
    }
    if (!write_file(file, "ready")) return 6;
    ::Sleep(20000);
    return 9;
  }
  if (mode == L"mutex" && args.size() == 2) {
    const std::wstring name = L"Local\\" + args[1];
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr || ::WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 7;
    say("taken");
    wait_for_input_end();
    return 0;
  }
  return 2;
}
