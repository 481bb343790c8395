import { Gauge, SquareTerminal, FolderTree, Container, Globe, Database, CalendarClock, Activity, UserCog, Shield } from 'lucide-vue-next'
import Terminal from '../terminal/Terminal.vue'
import Firewall from '../admin/firewall/Firewall.vue'
import Files from '../files/Files.vue'
import Overview from '../admin/overview/Overview.vue'
import Processes from '../admin/processes/Processes.vue'
import Cron from '../admin/cron/Cron.vue'
import Users from '../admin/users/Users.vue'
import Webserver from '../admin/webserver/Webserver.vue'
import Databases from '../admin/database/Database.vue'
import Docker from '../admin/docker/Docker.vue'

// The pages of a server tab in sidebar order. `gap` puts space above an entry.
export const MODULES = [
  { id: 'overview', label: 'Overview', icon: Gauge, page: Overview },
  { id: 'terminal', label: 'Terminal', icon: SquareTerminal, page: Terminal },
  { id: 'files', label: 'Files', icon: FolderTree, page: Files },
  { id: 'docker', label: 'Docker', icon: Container, page: Docker, gap: true },
  { id: 'webserver', label: 'Web server', icon: Globe, page: Webserver },
  { id: 'database', label: 'Databases', icon: Database, page: Databases },
  { id: 'cron', label: 'Cron jobs', icon: CalendarClock, page: Cron },
  { id: 'processes', label: 'Processes', icon: Activity, page: Processes, gap: true },
  { id: 'users', label: 'Users', icon: UserCog, page: Users },
  { id: 'firewall', label: 'Firewall', icon: Shield, page: Firewall },
]
