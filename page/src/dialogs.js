import { registerModal, openModal, closeModal } from './modal.js';
import { byId, setShown } from './dom.js';

// The page's own message and confirmation dialog. Texts go in as plain text
// (never markup); the message keeps its line breaks through CSS. Only the
// buttons close it: the backdrop and Escape are deliberately ignored.

let queue = Promise.resolve();
let registered = false;

function open(message, title, confirm, okLabel, cancelLabel) {
  const modal = byId('customAlertModal');
  const titleEl = byId('alertModalTitle');
  const messageEl = byId('alertModalMessage');
  const okBtn = byId('alertOkBtn');
  const cancelBtn = byId('alertCancelBtn');

  titleEl.textContent = String(title);
  messageEl.textContent = String(message);
  okBtn.textContent = okLabel;
  cancelBtn.textContent = cancelLabel;
  setShown(cancelBtn, confirm);
  if (!registered) {
    registered = true;
    registerModal(modal);
  }
  // A question starts on the harmless answer.
  openModal(modal, { focus: confirm ? cancelBtn : okBtn });

  return new Promise((resolve) => {
    const finish = (answer) => {
      okBtn.removeEventListener('click', onOk);
      cancelBtn.removeEventListener('click', onCancel);
      closeModal(modal);
      resolve(answer);
    };
    const onOk = () => finish(true);
    const onCancel = () => finish(false);
    okBtn.addEventListener('click', onOk);
    cancelBtn.addEventListener('click', onCancel);
  });
}

// There is one dialog element; a second request waits until the first is
// answered instead of silently replacing it.
function enqueue(message, title, confirm, okLabel, cancelLabel = 'Cancel') {
  const next = queue.then(() => open(message, title, confirm, okLabel, cancelLabel));
  queue = next.catch(() => undefined);
  return next;
}

export async function showMessage(message, title = 'Alert') {
  await enqueue(message, title, false, 'OK');
}

// `okLabel` names what a yes does; deleting a character was its first use.
// `cancelLabel` names what a no does, where "Cancel" would not say it.
export function showConfirm(message, title = 'Confirm', okLabel = 'Delete', cancelLabel = 'Cancel') {
  return enqueue(message, title, true, okLabel, cancelLabel);
}
