"""A station for one run of the real program: a fresh temporary folder, filled by the
set-up tool, behind the fixed folder path the program under test was built with."""

import os
import shutil
import subprocess
import tempfile


class Station:
    def __init__(self, setup, link):
        self.link = link
        self.folder = tempfile.mkdtemp(prefix="korvane-station-")
        subprocess.run([setup, self.folder], check=True, stdout=subprocess.DEVNULL)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.folder, link)

    def remove(self):
        if os.path.lexists(self.link):
            os.remove(self.link)
        shutil.rmtree(self.folder, ignore_errors=True)
