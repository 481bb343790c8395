import { createApp } from 'vue'
import './kit/theme.css'
import App from './app/App.vue'

createApp(App).mount('#app')
