// The scratch tests reach their servers through OpenSSH synchronously (ScratchServer.ssh), and
// an apt-get there may hold the test worker for minutes on a slow mirror or a loaded machine.
// Vitest's worker sends each test's progress to the main process as a call that must be
// answered within 60 s; an answer that arrives while the worker is held is read only after
// that timer fired, and the run fails with "Timeout calling onTaskUpdate" though every test
// passed. Progress is sent here as a message that needs no answer: the main process takes it
// all the same, in order.
const state = globalThis.__vitest_worker__
const MARK = Symbol.for('quorvane.updatesAsEvents')
if (state?.rpc && !state[MARK]) {
  const rpc = state.rpc
  state.rpc = new Proxy(rpc, {
    get(target, name) {
      const member = Reflect.get(target, name)
      if (name !== 'onTaskUpdate' || typeof member?.asEvent !== 'function') return member
      return async (...args) => member.asEvent(...args)
    },
  })
  state[MARK] = true
}
