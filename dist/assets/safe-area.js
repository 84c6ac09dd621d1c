// The safe-area helper: the insets of a device's system bars; none on the devices this page runs on.
export const safeArea = {
  getInsets: () => Promise.resolve({ top: 0, bottom: 0, left: 0, right: 0 }),
};
