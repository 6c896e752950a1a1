// The built-in page of builds without the real page: it proves that the
// bridge works by showing the version and the launch folder.
const ipc = window.__TARNFELD_IPC__;

async function show() {
  if (!ipc) return;
  document.getElementById("version").textContent = await ipc.invoke("plugin:app|version");
  const folder = await ipc.invoke("initial_folder").catch(() => null);
  document.getElementById("folder").textContent = folder ?? "无";
}

show();
