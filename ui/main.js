import { createApp } from 'vue'
import './shell/theme.css'
import App from './shell/App.vue'

createApp(App).mount('#app')
