// The web engine's processes end with this process, however it ends: the engine starts its
// network and web processes as our descendants (the web process inside bubblewrap, which does
// not end with its parent), and a small watcher process ends them once this process is gone. The
// runtime folders that the engines of ended processes left behind are removed at the next start.
// Called once by `prepare_engine` on the main thread, before the engine starts any process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace zq::shell::webkit {

// Makes this process lead a process group of its own, which every process it starts from now on
// joins unless that process asks for another, and starts the watcher that ends that group once
// this process has ended. Signals meant for the job this process was started in (a terminal's
// interrupt, a hang-up) are passed on to the group. Without a group of its own (the call
// failed), nothing is started.
void end_engine_processes_with_this_process();

// The engine keeps a folder "webkit-<process id>-<n>" per web process in ".flatpak" of the
// runtime folder and leaves it behind when its process is killed. Removes those of `folder`
// whose process is gone (`running` says), and nothing else.
void remove_folders_of_ended_engines(const std::filesystem::path& folder,
                                     const std::function<bool(std::uint64_t pid)>& running);
// The same for ".flatpak" of this session's runtime folder.
void remove_runtime_folders_of_ended_engines();

}  // namespace zq::shell::webkit
