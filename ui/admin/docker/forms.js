import { NETWORK_DRIVERS, RESTART_POLICIES } from './scripts.js'

const options = (list) => list.map((v) => ({ value: v, label: v }))

// The run form; `values` refills it after a refused submit.
export function runFields(values = {}) {
  const fields = [
    { key: 'image', label: 'Image', required: true, placeholder: 'nginx:latest' },
    { key: 'name', label: 'Name', placeholder: 'optional' },
    { key: 'ports', label: 'Ports', placeholder: '8080:80, 443:443', hint: 'host:container, comma separated' },
    { key: 'volumes', label: 'Volumes', type: 'textarea', placeholder: '/srv/app/data:/data\nappdata:/var/lib/app', hint: 'One per line' },
    { key: 'env', label: 'Environment', type: 'textarea', placeholder: 'KEY=value', hint: 'One per line' },
    { key: 'restart', label: 'Restart policy', type: 'select', options: options(RESTART_POLICIES), value: 'unless-stopped' },
    { key: 'network', label: 'Network', placeholder: 'optional' },
    { key: 'extra', label: 'Extra arguments', placeholder: '--memory 512m', hint: 'Passed to docker run as-is' },
    { key: 'cmd', label: 'Command', placeholder: 'optional' },
  ]
  return fields.map((f) => (values[f.key] !== undefined ? { ...f, value: values[f.key] } : f))
}

export const NETWORK_FIELDS = [
  { key: 'name', label: 'Name', required: true },
  { key: 'driver', label: 'Driver', type: 'select', options: options(NETWORK_DRIVERS), value: 'bridge' },
  { key: 'subnet', label: 'Subnet', placeholder: '172.30.0.0/16 (optional)' },
  { key: 'gateway', label: 'Gateway', placeholder: 'optional' },
]
